#pragma once

#include "platform/PlatformWords.h"
