// Where the tests expect users' pictures and words: in the rows above the
// stock floor's flames (test_image_fit measures the floor from the stock
// pictures).
#pragma once

constexpr int rows_above_floor = 107;
