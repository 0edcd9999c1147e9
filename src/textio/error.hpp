// Moved to platform/error.hpp; kept until the last files that include it by
// this path include the new one.
#pragma once

#include "platform/error.hpp"
