// The package's version: the build reads it from here as well.
#pragma once

#define QTAP_VERSION "1.0.0"
