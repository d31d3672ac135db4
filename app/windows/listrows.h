#pragma once
// Reading and rebuilding the settings lists that the filter-area,
// mailing-list and PGP editors show, one row of byte strings per entry.

#include "app/windows/listwindow.h"
#include "core/config.h"

#include <string>
#include <vector>

using ListRows = std::vector<ListRow>;

namespace filterrows {
enum Column { Name, Address, Subject, Path, Columns };
ListRows read(const config& c);
// Replaces filterAreaTable by the rows, in row order.
void write(config& c, const ListRows& rows);
}  // namespace filterrows

namespace mailrows {
enum Column { Name, Address, ToAddress, Kind, Path, Columns };
// Kind bits of the entry dialog and the kind texts of the rows.
inline constexpr int toBit = 1, senderBit = 2, fromBit = 4;
const char* kindText(int bit);
// 1 for "To:", 2 for "Sender:", else 4.
int kindBit(const std::string& text);
// Sender, then To, then From lists.
ListRows read(const config& c);
// Rebuilds the Sender, To and From tables in that order; a row whose kind
// text is none of the three is dropped.
void write(config& c, const ListRows& rows);
}  // namespace mailrows

namespace pgprows {
enum Column { Address, KeyId };
// One column (address) or two (address, key id).
ListRows read(const pgpadr* head, bool withKey);
// Replaces the list by the rows, in row order.
void write(config& c, pgpadr*& head, const ListRows& rows);
}  // namespace pgprows
