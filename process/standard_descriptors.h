#pragma once

namespace kt {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
/// first in main() by both programs: otherwise the next file opened (the
/// production log) would get descriptor 1 or 2, and lines meant for the
/// screen would land in it.
void ReopenClosedStandardDescriptors() noexcept;

} // namespace kt
