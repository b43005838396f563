#pragma once

#include <cstddef>

namespace varelle
{

/** Reserves room for n elements and writes all of it once. Capacity taken at preparation is
    used later by the audio thread (a latency-mode change re-prepares there for a larger frame);
    memory that was only reserved is mapped by the system at its first write, and those page
    faults would land in an audio callback. Written here, the pages are mapped on the thread that
    prepares. A vector that already holds the capacity is left alone (no allocation, no writes),
    so the call is safe on the audio thread too. */
template <typename Vector>
void reserveTouched (Vector& v, std::size_t n)
{
    if (v.capacity() >= n)
        return;
    const std::size_t size = v.size();
    v.reserve (n);
    v.resize (n);
    v.resize (size);
}

} // namespace varelle
