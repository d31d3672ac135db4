#pragma once
// The editor of the news areas (`cfg.areaTable`): one row per area with its
// name, fetch kind, date of the last fetch, last article number and path.
// OK rebuilds the table in the shown (byte-sorted) order; each kill list
// follows its area by the name the area was loaded under.

#include "app/windows/areadialog.h"
#include "app/windows/listwindow.h"

#include <cstdint>
#include <ctime>
#include <string>

class AreasWindow : public ListWindow {
    Q_OBJECT
public:
    enum : int {
        idOk = 3203, idNew = 3204, idChange = 3205, idKills = 3206, idDelete = 3207,
        idCancel = 3208, idHelp = 3209, idNewsgroups = 3210,
        idMenuDelete = 3211, idMenuKills = 3212, idMenuChange = 3213,
    };
    // What a row keeps beside its texts.
    struct Record {
        std::string keyName;  // the name in `cfg`; the key of the kill list
        std::uint32_t lastNum = 0;
        std::time_t lastDate = 0;
        int count = 0;
        std::uint8_t kind = 0;
    };

    explicit AreasWindow(QWidget* owner);

    bool command(int id) override;

protected:
    std::vector<ListRow> newRows() override;
    std::vector<ListRow> changedRows(int row) override;
    void apply() override;

private:
    void openKills(int row);
};
