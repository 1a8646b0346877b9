#include "main/app_identity.h"

namespace kestrune {

// The window class (SDL's hint) does the grouping on these desktops.
void claim_app_identity() {}

}  // namespace kestrune
