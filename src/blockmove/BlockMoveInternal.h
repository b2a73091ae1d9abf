// What the module shows its tests beside its interface (BlockMove.h): the program
// never asks which variant is installed.
#pragma once

#include "blockmove/BlockMove.h"

namespace BlockMove {

// The dispatcher Move currently calls.
TMoveDispatch InstalledMove();

}  // namespace BlockMove
