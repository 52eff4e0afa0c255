#include <gtest/gtest.h>

#include "imaging/tiff_codec.h"
