// Waiting with a deadline: polls a condition until it holds or the time is
// up, so that no test hangs on something that never happens.
#pragma once

#include <chrono>
#include <functional>

// true as soon as `condition` holds; false once `timeout` has passed
// without it. Polls every `poll`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds poll = std::chrono::milliseconds(10));
