// Where a user's own picture or words can be seen. Two of the three pictures
// that feed the fire are always the stock embers and floor, so from the
// floor's top down the screen is white and yellow flames at almost every
// moment, and whatever a user's picture holds there is lost. Their pictures
// and words are fitted into the rows above it, as the stock title is.
#pragma once

// The first row of the floor: the row above which lies no more than 2 % of
// the heat of the embers' picture, the higher-reaching of the two (the
// floor's own picture keeps 2 % of its heat above row 139). Measured from the
// pictures that flame-pictures draws (its tests measure them again).
constexpr int floor_top_row = 107;
