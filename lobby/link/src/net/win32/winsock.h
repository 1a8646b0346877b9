// Winsock start-up shared by the Windows socket and resolver halves. Any thread.
#pragma once

namespace kestrune {

// Starts Winsock 2.2 once per process; later calls return at once.
void start_winsock();

}  // namespace kestrune
