#include "support/RecordingReporter.h"
