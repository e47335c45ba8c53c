// The signal class of within_limit.h needs a source file beside it for the meta-object compiler.
#include "local/channel/within_limit.h"
