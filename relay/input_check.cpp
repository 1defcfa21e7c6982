/*
 * Tests a sample's values in turn and words the first refusal into the caller's buffer.
 */
#include "input_check.h"

#include <cmath>
#include <cstdio>

namespace relay {

// The array comes by reference so that sizeof why is 64, not a pointer's size.
const char* RefusedBecause(float steering, float throttle, float brake, char (&why)[64]) {
    const struct {
        const char* name;
        float value;
        bool pedal;
    } fields[] = {{"steering", steering, false}, {"throttle", throttle, true}, {"brake", brake, true}};
    // The first bad field ends the search: with steering NaN and brake 3, only steering is named.
    for (const auto& f : fields) {
        if (std::isnan(f.value)) std::snprintf(why, sizeof why, "%s is NaN", f.name);
        else if (std::isinf(f.value)) std::snprintf(why, sizeof why, "%s is %sinfinite", f.name, f.value < 0 ? "minus " : "");
        else if (f.pedal && f.value > 1.0F) std::snprintf(why, sizeof why, "%s %.9g is above 1", f.name, static_cast<double>(f.value));
        else continue;
        return why;
    }
    return nullptr;
}

}  // namespace relay
