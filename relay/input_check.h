// What the receiver will write into the record: values Velmar could have
// published. Steering is angle / 780 with no limit, either sign; each pedal
// is capped at 1 above and has no lower limit. NaN, an infinity or a pedal
// above 1 never comes from a bridge: such a sample is refused.
#pragma once

namespace relay {

// Why the three values are refused ("throttle is NaN", "brake 3 is above
// 1", ...), or nullptr when they may be written. `why` holds the text.
const char* RefusedBecause(float steering, float throttle, float brake, char (&why)[64]);

}  // namespace relay
