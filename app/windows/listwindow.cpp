/*
 * Holds the shared machinery of the list editors. Helpers pass byte strings into and out of Qt
 * text, and hooks let the file dialog and modal runs be replaced. ListModel is a flat table over a
 * vector of ListRow. ListWindow places the table above a row of buttons and sends edit commands to
 * the subclass hooks `newRows` and `changedRows`, putting back what they return. OK calls `apply`
 * only after a change, and closing stores the window rectangle and font. EntryDialog stacks
 * labelled fields and ends with OK, Cancel and Help; its OK validates, commits, then accepts.
 */
#include "app/windows/listwindow.h"

#include "app/windows/listtexts.h"
#include "app/windows/windowhelpers.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <numeric>

// Invalid UTF-8 sequences become replacement characters, so decoding does not always preserve the
// bytes.
QString toQ(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

std::string keptBytes(const QString& edited, const std::string& original) {
    // If the field still shows the decoded original, the original bytes are returned, so bytes
    // lost in decoding survive an unchanged field. Edited text comes back as UTF-8.
    return edited == toQ(original) ? original : edited.toStdString();
}

// Only blanks and tabs are removed. For example, "  a b\t" gives "a b", and a text of only blanks
// gives "".
std::string stripped(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

QString quorvaneTitle(TextId text) { return "Quorvane - " + toQ(resString(text)); }

// ---- hooks ----

namespace {
// Function-local statics are created on first use, so a hook can be set before any window exists.
FileDialogHook& fileHook() {
    static FileDialogHook h;
    return h;
}
ModalHook& modalHook() {
    static ModalHook h;
    return h;
}
}  // namespace

void setFileDialogHook(FileDialogHook hook) { fileHook() = std::move(hook); }

QString chooseFile(QWidget* owner, const QString& title, const QString& initial, bool save) {
    // A set hook is used instead of QFileDialog, and it is not given the owner.
    if (fileHook()) return fileHook()(title, initial, save);
    return save ? QFileDialog::getSaveFileName(owner, title, initial)
                : QFileDialog::getOpenFileName(owner, title, initial);
}

void setModalHook(ModalHook hook) { modalHook() = std::move(hook); }

void runModal(QDialog& dialog) {
    // With a hook, the dialog is shown without blocking and the hook drives it. Without one,
    // `exec` blocks until the dialog closes.
    if (ModalHook hook = modalHook()) {
        dialog.setModal(true);
        dialog.show();
        hook(dialog);
        // A hook that forgot to end the window cancels it.
        if (dialog.isVisible()) dialog.reject();
        return;
    }
    dialog.exec();
}

// ---- ListModel ----

ListModel::ListModel(std::vector<TextId> headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

// The model is flat: a valid parent has no children.
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    // Out-of-range or foreign indexes get an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ListRow& r = row(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const auto c = static_cast<std::size_t>(index.column());
        // The tooltip repeats the cell, so a text cut by the column width can still be read. A row
        // shorter than the headings shows empty cells.
        return c < r.cells.size() ? toQ(r.cells[c]) : QString();
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(headings_.size()))
        return {};
    return toQ(resString(headings_[static_cast<std::size_t>(section)]));
}

bool ListModel::removeRows(int first, int count, const QModelIndex& parent) {
    // A bad range changes nothing and returns false.
    if (parent.isValid() || first < 0 || count < 1 || first + count > size()) return false;
    beginRemoveRows({}, first, first + count - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
    endRemoveRows();
    return true;
}

void ListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount()) return;
    const auto c = static_cast<std::size_t>(column);
    auto key = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        // A missing cell sorts as the empty string, so short rows come first in ascending order.
        return c < rows_[i].cells.size() ? rows_[i].cells[c] : none;
    };
    // Sorting a permutation of indices keeps equal keys in their order and yields the map from old
    // row to new row.
    std::vector<std::size_t> perm(rows_.size());
    std::iota(perm.begin(), perm.end(), 0);
    // std::string compares as unsigned bytes (char_traits<char>::lt).
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
    });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // `newPos[old]` is the new row. The persistent indexes, such as the view's selection and
    // current cell, are moved with it so they follow their rows.
    std::vector<int> newPos(rows_.size());
    std::vector<ListRow> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t k = 0; k < perm.size(); ++k) {
        newPos[perm[k]] = static_cast<int>(k);
        sorted.push_back(std::move(rows_[perm[k]]));
    }
    rows_ = std::move(sorted);
    // Qt requires persistent indexes to be updated between `layoutAboutToBeChanged` and
    // `layoutChanged`.
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    for (const QModelIndex& i : old) moved << index(newPos[static_cast<std::size_t>(i.row())], i.column());
    changePersistentIndexList(old, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ListModel::append(ListRow r) {
    const int at = size();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(r));
    endInsertRows();
    // Returns the new row's index, before any sort.
    return at;
}

void ListModel::replace(int i, ListRow r) {
    // An out-of-range index is ignored.
    if (i < 0 || i >= size()) return;
    rows_[static_cast<std::size_t>(i)] = std::move(r);
    emit dataChanged(index(i, 0), index(i, columnCount() - 1));
}

// ---- ListWindow ----

ListWindow::ListWindow(QWidget* owner, const QString& title, std::vector<TextId> headings, QVRect* rect,
                       QVFont* font)
    : QDialog(owner), model_(new ListModel(std::move(headings), this)), view_(new QTableView(this)),
      grid_(new QGridLayout(this)), rect_(rect), font_(font) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setModal(true);
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the buttons; the arrow keys move within the table.
    view_->setTabKeyNavigation(false);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { openMenuAt(p); });
    // The opening font is kept so that `storeOnClose` can tell whether it changed.
    openFont_ = fontFor(font_ ? *font_ : QVFont{});
    view_->setFont(openFont_);
    grid_->setContentsMargins(10, 10, 10, 10);
    grid_->setSpacing(10);
}

QFont ListWindow::fontFor(const QVFont& stored) {
    QFont f;
    // With no stored font, or one whose description fails to parse, the system's fixed-pitch font
    // at 10 points is used.
    if (stored.isDefault() || !f.fromString(toQ(stored.description))) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSize(10);
    }
    return f;
}

void ListWindow::setButtons(const std::vector<Button>& buttons) {
    const int n = static_cast<int>(buttons.size());
    // The gap column before the last button takes the extra width.
    grid_->addWidget(view_, 0, 0, 1, n + 1);
    bool haveDefault = false;
    int col = 0;
    for (int i = 0; i < n; ++i) {
        const Button b = buttons[static_cast<std::size_t>(i)];
        if (i == n - 1) {
            grid_->setColumnStretch(col, 1);
            ++col;
        }
        auto* button = new QPushButton(toQ(widgetText(b.text)), this);
        // Without auto-default, Enter does not press whichever button has the focus; it goes to
        // the default button.
        button->setAutoDefault(false);
        grid_->addWidget(button, 1, col++);
        buttons_.emplace_back(b.id, button);
        switch (b.role) {
            case Role::Ok:
                // Only the first OK-role button becomes the default.
                if (!haveDefault) button->setDefault(true);
                haveDefault = true;
                connect(button, &QPushButton::clicked, this, [this] {
                    // The settings are rebuilt and marked changed only after an edit. OK with no
                    // change just closes.
                    if (changed_) {
                        apply();
                        cfg.settingsChanged = 1;
                    }
                    accept();
                });
                break;
            case Role::Cancel: connect(button, &QPushButton::clicked, this, &QDialog::reject); break;
            case Role::Help: connect(button, &QPushButton::clicked, this, [] { showHelp(); }); break;
            case Role::Disabled: button->setEnabled(false); break;
            case Role::Command: {
                const int id = b.id;
                // The id is copied into the lambda, since `b` is gone when the button is clicked.
                connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
                break;
            }
        }
    }
    grid_->setRowStretch(0, 1);
}

void ListWindow::setEditButtons(const EditCommands& c, const std::vector<Button>& extra) {
    edit_ = c;
    // Button order: OK, Add, Change, the extra buttons, Delete, Cancel, Help.
    std::vector<Button> buttons{{c.ok, txt::ok, Role::Ok}, {c.add, c.addText}, {c.change, c.changeText}};
    buttons.insert(buttons.end(), extra.begin(), extra.end());
    buttons.insert(buttons.end(), {{c.remove, c.removeText},
                                   {c.cancel, txt::cancel, Role::Cancel},
                                   {c.help, txt::help, Role::Help}});
    setButtons(buttons);
}

void ListWindow::setRows(std::vector<ListRow> rows) {
    for (ListRow& r : rows) model_->append(std::move(r));
    // Rows are sorted unless the edit commands turn sorting off; a window without edit commands is
    // also sorted.
    if (!edit_ || edit_->sorted) sortRows();
}

QPushButton* ListWindow::button(int id) const {
    for (const auto& [i, b] : buttons_)
        if (i == id) return b;
    return nullptr;
}

int ListWindow::currentRow() const {
    // The selection is single, but the lowest selected row is taken anyway. No selection gives -1.
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    int first = rows.front().row();
    for (const QModelIndex& i : rows) first = std::min(first, i.row());
    return first;
}

void ListWindow::removeCurrentRow() {
    if (const int r = currentRow(); r >= 0) {
        // Only a removal that happened marks the window as changed.
        model_->removeRows(r, 1);
        setChanged();
    }
}

std::string ListWindow::firstRowFolder(int column) const {
    // An empty list gives an empty folder. The column index is not checked against the row.
    if (model_->size() == 0) return {};
    return listtexts::folderOf(model_->row(0).cells[static_cast<std::size_t>(column)]);
}

void ListWindow::selectRow(int row) {
    // An out-of-range row clears the selection instead.
    if (row < 0 || row >= model_->size()) {
        view_->clearSelection();
        return;
    }
    view_->selectRow(row);
    view_->setCurrentIndex(model_->index(row, 0));
}

bool ListWindow::openMenuAt(const QPoint& viewportPos) {
    const QModelIndex at = view_->indexAt(viewportPos);
    // A click outside every row, or a window without a menu, opens nothing and returns false.
    if (!at.isValid() || menu_.empty()) return false;
    // The commands act on the selected row: make it the row under the pointer.
    selectRow(at.row());
    // The previous menu is deleted before a new one is built, so at most one exists at a time.
    delete lastMenu_;
    lastMenu_ = new QMenu(this);
    for (const MenuItem& m : menu_) {
        const int id = m.id;
        connect(lastMenu_->addAction(toQ(widgetText(m.text))), &QAction::triggered, this,
                [this, id] { command(id); });
    }
    lastMenu_->popup(view_->viewport()->mapToGlobal(viewportPos));
    return true;
}

bool ListWindow::command(int id) {
    // Without edit commands no id is handled here.
    if (!edit_) return false;
    const EditCommands& c = *edit_;
    if (id == c.add) {
        std::vector<ListRow> rows = newRows();
        // An empty result from the hook means Cancel, and nothing changes.
        if (rows.empty()) return true;
        putRows(-1, std::move(rows));
        setChanged();
        fitColumns();
        return true;
    }
    // A menu id of 0 stands for no menu entry, so id 0 cannot match through it.
    if (id == c.change || (c.menuChange != 0 && id == c.menuChange)) {
        const int r = currentRow();
        // Change with no selected row does nothing but counts as handled.
        if (r < 0) return true;
        std::vector<ListRow> rows = changedRows(r);
        if (rows.empty()) return true;
        putRows(r, std::move(rows));
        setChanged();
        fitColumns();
        return true;
    }
    if (id == c.remove || (c.menuRemove != 0 && id == c.menuRemove)) {
        removeCurrentRow();
        fitColumns();
        return true;
    }
    return false;
}

void ListWindow::putRows(int row, std::vector<ListRow> rows) {
    if (row >= 0) {
        // A change keeps only the first row it is given. Appends take them all, each selected in
        // turn when `selectAdded` is set, so the last one stays selected.
        model_->replace(row, std::move(rows.front()));
    } else {
        for (ListRow& r : rows) {
            const int at = model_->append(std::move(r));
            if (edit_ && edit_->selectAdded) selectRow(at);
        }
    }
    // After the sort, the persistent indexes keep the selection on the row it was on.
    if (!edit_ || edit_->sorted) sortRows();
}

void ListWindow::place() {
    // Placement happens once, at the first show.
    if (placed_) return;
    placed_ = true;
    // This leaves room for at least about twice the view's minimum height.
    view_->setMinimumHeight(2 * view_->minimumSizeHint().height());
    fitColumns();
    if (!rect_ || rect_->isEmpty()) {
        // Wide enough for the columns, within the screen.
        QSize size = minimumSizeHint().expandedTo(sizeHint());
        // The header length plus the frame and the scroll bar, with 20 for the grid's two 10-pixel
        // margins.
        const int columns = view_->horizontalHeader()->length() + 2 * view_->frameWidth() +
                            view_->verticalScrollBar()->sizeHint().width() + 20;
        int width = std::max(size.width(), columns);
        // For example, 2000 pixels of columns on a screen 1600 wide are cut to 1440.
        if (const QScreen* s = screen()) width = std::min(width, s->availableGeometry().width() * 9 / 10);
        // The width never goes below the window's own minimum size hint, even after the screen
        // cap.
        size.setWidth(std::max(width, minimumSizeHint().width()));
        resize(size);
        centreWindow(this, nullptr);
    } else {
        // A stored rectangle is reused as it is.
        placeAt(this, *rect_);
    }
}

void ListWindow::fitColumns() {
    // A stretched last column keeps the width the view gives it and cuts a
    // longer text; fitted first and stretched again, it is at least as wide
    // as its text, and wider columns bring the scroll bar.
    QHeaderView* header = view_->horizontalHeader();
    header->setStretchLastSection(false);
    view_->resizeColumnsToContents();
    header->setStretchLastSection(true);
}

void ListWindow::showEvent(QShowEvent* e) {
    place();
    QDialog::showEvent(e);
}

void ListWindow::storeOnClose() {
    if (closed_) return;
    // The guard makes the rectangle and font be stored once, even if `done` runs again.
    closed_ = true;
    // Only a window that was shown, and so placed, stores its rectangle.
    if (placed_ && rect_) storeRect(this, *rect_);
    // Compared with the font of the opening, so that the default font is
    // not stored on every first close.
    if (font_ && view_->font() != openFont_) {
        font_->description = view_->font().toString().toStdString();
        cfg.settingsChanged = 1;
    }
}

void ListWindow::done(int r) {
    storeOnClose();
    QDialog::done(r);
}

// ---- EntryDialog ----

EntryDialog::EntryDialog(QWidget* owner, TextId title, QVRect* rect)
    : QDialog(owner), grid_(new QGridLayout(this)), rect_(rect) {
    setWindowTitle(quorvaneTitle(title));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setModal(true);
    grid_->setContentsMargins(10, 10, 10, 10);
}

QLineEdit* EntryDialog::addField(TextId label, const QString& text, int maxLength) {
    auto* field = new QLineEdit(text, this);
    field->setMaxLength(maxLength);
    addControl(label, field);
    return field;
}

void EntryDialog::addControl(TextId label, QWidget* control) {
    auto* l = new QLabel(toQ(resString(label)), this);
    l->setBuddy(control);
    // Each control takes three grid rows: its label, itself, and a 6-pixel gap.
    grid_->addWidget(l, nextRow_++, 0);
    grid_->addWidget(control, nextRow_++, 0);
    grid_->setRowMinimumHeight(nextRow_++, 6);
}

void EntryDialog::finish(bool withHelp) {
    auto* row = new QHBoxLayout;
    ok_ = new QPushButton(toQ(widgetText(txt::ok)), this);
    cancel_ = new QPushButton(toQ(widgetText(txt::cancel)), this);
    ok_->setDefault(true);
    row->addWidget(ok_);
    // Cancel and Help are not auto-default, so Enter in a field presses OK.
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    if (withHelp) {
        auto* help = new QPushButton(toQ(widgetText(txt::help)), this);
        help->setAutoDefault(false);
        row->addWidget(help);
        connect(help, &QPushButton::clicked, this, [] { showHelp(); });
    }
    row->addStretch(1);
    grid_->addLayout(row, nextRow_++, 0);
    // The empty row after the buttons takes any extra height, so the fields stay at the top.
    grid_->setRowStretch(nextRow_, 1);
    connect(ok_, &QPushButton::clicked, this, &EntryDialog::okClicked);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void EntryDialog::okClicked() {
    // A failing `validate` keeps the dialog open. Its values change only through `commit`.
    if (!validate()) return;
    commit();
    // `committed_` tells an OK that passed validation apart from any other way the dialog was
    // accepted.
    committed_ = true;
    accept();
}

int EntryDialog::showModally() {
    runModal(*this);
    // 0 only when the dialog was committed and accepted; every other ending, including a hook's
    // forced reject, gives 1.
    return committed_ && result() == QDialog::Accepted ? 0 : 1;
}

void EntryDialog::showEvent(QShowEvent* e) {
    if (!placed_) {
        placed_ = true;
        if (!rect_ || rect_->isEmpty()) {
            adjustSize();
            // The width is at least 320 pixels, or the width the title needs, whichever is larger.
            resize(size().expandedTo(QSize(std::max(320, titleBarWidth(windowTitle())), 0)));
            centreWindow(this, nullptr);
        } else {
            placeAt(this, *rect_);
        }
    }
    QDialog::showEvent(e);
}

void EntryDialog::done(int r) {
    // The rectangle is stored only if the dialog was shown and placed.
    if (placed_ && rect_) storeRect(this, *rect_);
    QDialog::done(r);
}
