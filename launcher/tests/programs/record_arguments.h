// Bytes that, appended to the update probe's own file, make it a stand-in for a new
// launcher: started so, it writes its arguments (one a line) to "<own path>.args" and
// ends. Windows ignores what follows a program's image. Tests and the probe.
#pragma once

inline constexpr const char* kRecordArgumentsMarker = "\nkestrune-update-probe: record the arguments\n";
