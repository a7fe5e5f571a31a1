// The standard descriptors 0, 1 and 2 that the program was started without
// (closed by the parent: "varnixcfg read >&-"). Left closed, the next file
// or connection opened would take one of them: the X connection as
// descriptor 1 or 2 would get the program's messages in its stream. Each one
// closed is given /dev/null, opened so that using it fails as on a closed
// descriptor (a write to 1 or 2, a read from 0, with EBADF): a command whose
// output cannot be written still says so by its exit status. POSIX only;
// call it first in main, before anything else is opened.
#pragma once

namespace varnix {

void OpenClosedStandardDescriptors();

}  // namespace varnix
