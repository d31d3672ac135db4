#include "texts.h"

std::string resString(TextId id) {
    return "[text " + std::to_string(id.number) + "]";
}
