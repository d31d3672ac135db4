#include "app/msgbox.h"

#include "core/log.h"

#include <cstdio>

BoxAnswer textMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                         BoxButtons buttons) {
    const std::string line = (title.empty() ? std::string("Quorvane") : title) + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    putsLogShown(line, icon == BoxIcon::Warning || icon == BoxIcon::Error ? 0 : 1);
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}
