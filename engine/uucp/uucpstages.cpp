// UUCP's stages in the transport table (core/transports.h).

#include "core/transports.h"
#include "engine/uucp/uucpexport.h"
#include "engine/uucp/uucpimport.h"

namespace {
[[maybe_unused]] const bool attached =
    attachStages(Transport::uucp, {.importMail = importUucpMail, .importNews = importUucpNews,
                                   .exportMail = exportUucpMail, .exportNews = exportUucpNews});
}  // namespace
