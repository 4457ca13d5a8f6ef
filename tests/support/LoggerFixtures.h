// Small loggers for unit tests (see base/TestLoggers.h), with the GoogleTest layer.
#pragma once

#include "tests/support/TestHost.h"
#include "tests/support/base/TestLoggers.h"

#include "platform/sim/SimControl.h"
