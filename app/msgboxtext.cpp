/*
 * Writes a box to standard error, one prefixed line for each line of text, and to the log, then
 * returns the answer a box with no person gives.
 */
#include "app/msgbox.h"

#include "core/log.h"

#include <cstdio>

void tellStandardError(std::string_view text) {
    std::string out;
    // Empty text writes nothing. A final '\n' ends the loop without an empty line: "a\nb\n" gives
    // two lines.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        out += "quorvane: ";
        out += text.substr(at, end - at);
        out += '\n';
        at = end + 1;
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
}

BoxAnswer textMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                         BoxButtons buttons) {
    const std::string line = (title.empty() ? std::string("Quorvane") : title) + ": " + text;
    // The title's own words ("fatal error") go before the text; the program's
    // name is the prefix of every line already.
    std::string_view heading = title;
    // Title "Quorvane - fatal error" gives heading "fatal error".
    if (heading.starts_with("Quorvane")) heading.remove_prefix(8);
    while (!heading.empty() && (heading.front() == ':' || heading.front() == '-' || heading.front() == ' '))
        heading.remove_prefix(1);
    std::string_view body = text;
    while (body.ends_with('\n')) body.remove_suffix(1);
    // A one-line body follows the heading after ": "; a longer one starts on the next line.
    tellStandardError(heading.empty() ? std::string(body)
                      : body.find('\n') == std::string_view::npos
                          ? std::string(heading) + ": " + std::string(body)
                          : std::string(heading) + "\n" + std::string(body));
    // Warnings and errors are logged at level 0, the others at level 1.
    putsLogShown(line, icon == BoxIcon::Warning || icon == BoxIcon::Error ? 0 : 1);
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}
