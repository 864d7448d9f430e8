#pragma once
// What the two halves of the POSIX serial backend share about device node names.

#include <string>

namespace platform::posix {

// Whether path (or the node it links to) is a ttyS node, a UART the kernel may list
// without hardware behind it.
bool IsUartNode(const std::string& path);

}  // namespace platform::posix
