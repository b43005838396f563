#pragma once

namespace varelle
{

/** The note detector in use or asked for, numbered as the items of the "detection_engine"
    parameter: Auto chooses between the other two by the spectral centroid. */
enum DetectionEngine { engineAuto = 0, engineClassical = 1, engineNeural = 2 };

} // namespace varelle
