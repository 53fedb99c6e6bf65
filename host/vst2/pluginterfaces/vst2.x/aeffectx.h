// The extended declarations: fst keeps them in one header with the basic ones (aeffect.h).
#pragma once
#include "aeffect.h"
