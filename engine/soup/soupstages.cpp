// SOUP's stages in the transport table (core/transports.h).

#include "core/transports.h"
#include "engine/soup/soupexport.h"
#include "engine/soup/soupimport.h"

namespace {
[[maybe_unused]] const bool attached =
    attachStages(Transport::soup, {.importMail = importSoupMail, .importNews = importSoupNews,
                                   .exportMail = exportSoupMail, .exportNews = exportSoupNews});
}  // namespace
