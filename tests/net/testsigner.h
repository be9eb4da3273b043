#pragma once

#include "net/pagesigner.h"

// The development signing key that the build's public key setting belongs to.
const PageSigner &testSigner();
