// Numbers of the engine connections: interface codes the adapter answers, the tags it exchanges, the
// connection kinds.
#pragma once

#include <cstdint>

#include "api/tagnumbers.h"

// Interface codes of the engine's failures (the engine's own codes are in ccapext.h).
inline constexpr std::int32_t KEL_ERR_ENGINE_UNKNOWN = -4528;     // an engine code the map does not know
inline constexpr std::int32_t KEL_ERR_NO_ENGINE_SELECTED = -4557; // no engine connection is selected

// Connection kinds, fixed when an interface is made.
enum KelConnectionKind : std::int32_t {
    KEL_CONNECTION_USB = 1,
    KEL_CONNECTION_AUTODISCOVERY = 2,
    KEL_CONNECTION_STATIC_IP = 3,
    KEL_CONNECTION_VIRTUAL = 4,
};

// err 2: the tag, or its kind, is not supported by the engine connection.
inline constexpr std::int32_t KEL_ENGINE_TAG_UNSUPPORTED = 2;

// What a settings-mapping handler does with its tag: write it to the engine, read the engine's current
// value into it, or give it its default and choices.
enum class KelMappingMode : std::int32_t { SET = 0, CURRENT = 1, CHOICES = 2 };

// The engine exchanges tags by their numbers (api/tagnumbers.h); model values without a tag go by
// these secondary ids.
enum KelEngineSecondary : std::int32_t {
    KEL_ESEC_MAX_LENGTHS = 1, // rational: the two maximum scan lengths
    KEL_ESEC_MAX_HEIGHT = 2,  // long: whole inches
    KEL_ESEC_MAX_WIDTH = 3,   // long: whole inches
    KEL_ESEC_UNIT = 4,        // long: a ScanType put on the controller at once
};
