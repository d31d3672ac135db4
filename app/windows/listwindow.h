#pragma once
// The base of the list windows: a modal window with a table of rows, a row of
// buttons under it and an optional context menu, and the base of their entry
// dialogs. Rows are byte strings, one per column, with the record each row
// came from; the windows write the rows back into `cfg` only on OK and only
// when something changed.

#include "core/config.h"
#include "core/texts.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFont>
#include <QString>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

// Texts shown in the windows: the bytes of `cfg` are UTF-8 for Qt.
QString toQ(const std::string& bytes);
// The bytes to store for a field that showed `original`: the original bytes
// when the text was not edited, so that bytes which are not UTF-8 survive.
std::string keptBytes(const QString& edited, const std::string& original);
// Leading and trailing blanks removed.
std::string stripped(const std::string& text);

// One line of a list: the texts of its columns and whatever the window keeps
// with it (the values that are not shown as typed, the key it was read under).
struct ListRow {
    std::vector<std::string> cells;
    std::any record;

    template <class T> T& as() { return std::any_cast<T&>(record); }
    template <class T> const T& as() const { return std::any_cast<const T&>(record); }
};

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(std::vector<TextId> headings, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    // Ascending by the bytes of the column (stable), never by the locale.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int size() const { return static_cast<int>(rows_.size()); }
    const ListRow& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }
    const std::vector<ListRow>& rows() const { return rows_; }
    // Returns the new row's index.
    int append(ListRow row);
    void replace(int i, ListRow row);

private:
    std::vector<TextId> headings_;
    std::vector<ListRow> rows_;
};

// Message boxes go through messageBox (msgbox.h); file dialogs through this,
// which tests replace. Returns the chosen path, empty for Cancel.
using FileDialogHook = std::function<QString(const QString& title, const QString& initial, bool save)>;
void setFileDialogHook(FileDialogHook hook);
QString chooseFile(QWidget* owner, const QString& title, const QString& initial, bool save);

// Modal windows run through this, which tests replace: the hook gets the
// shown window and ends it (by clicking its buttons) before it returns.
using ModalHook = std::function<void(QDialog&)>;
void setModalHook(ModalHook hook);
void runModal(QDialog& dialog);

// "Quorvane - " and the text.
QString quorvaneTitle(TextId text);

// A list window. The derived window adds its buttons and rows in its
// constructor and handles its commands in command(). An editable list names
// its New, Change and Delete commands with setEditButtons(); command() then
// runs them and asks the window only for the rows an edit gives.
class ListWindow : public QDialog {
    Q_OBJECT
public:
    enum class Role { Command, Ok, Cancel, Help, Disabled };
    struct Button {
        int id;
        TextId text;
        Role role = Role::Command;
    };
    struct MenuItem {
        int id;
        TextId text;
    };
    // The commands of an editable list; a menu id of 0 is not in the menu.
    struct EditCommands {
        int ok, add, change, remove, cancel, help;
        TextId addText, changeText, removeText;
        int menuChange = 0, menuRemove = 0;
        bool sorted = true;        // the rows are sorted again after each edit
        bool selectAdded = false;  // a new row becomes the selected one
    };

    // rect and font: the window's stored rectangle and font in `cfg`.
    ListWindow(QWidget* owner, const QString& title, std::vector<TextId> headings, QVRect* rect,
               QVFont* font);

    // Shows the window modally and returns when it has closed.
    void showModally() { runModal(*this); }

    ListModel* model() const { return model_; }
    QTableView* view() const { return view_; }
    QPushButton* button(int id) const;
    bool changed() const { return changed_; }
    // The selected row, or -1.
    int currentRow() const;
    void selectRow(int row);
    // The context menu of the last request (tests), null before the first.
    QMenu* lastMenu() const { return lastMenu_; }
    // Opens the context menu for a point of the table's viewport; false when
    // no row lies under it.
    bool openMenuAt(const QPoint& viewportPos);

    // The font the table gets for a stored font (a default one gives the
    // fixed font at 10 points).
    static QFont fontFor(const QVFont& stored);

protected:
    // The button row: the first Ok button is the default; a Help button sends
    // nothing. Call once.
    void setButtons(const std::vector<Button>& buttons);
    // The button row OK, New, Change, the extra buttons, Delete, Cancel and
    // Help, with New, Change and Delete run by command(). Call once.
    void setEditButtons(const EditCommands& commands, const std::vector<Button>& extra = {});
    // Fills the table with the rows read from `cfg`, sorted unless the edit
    // commands keep the order of the list.
    void setRows(std::vector<ListRow> rows);
    // Items of the context menu over a row; none = no menu.
    void setMenu(std::vector<MenuItem> items) { menu_ = std::move(items); }
    void setChanged() { changed_ = true; }
    // Delete of every list window: the selected row goes, if there is one.
    void removeCurrentRow();
    // The folder of the first row's path in `column`, which a new entry
    // proposes; empty for an empty list.
    std::string firstRowFolder(int column) const;
    // Sorts the rows by the bytes of the first column.
    void sortRows() { model_->sort(0); }
    // Each column as wide as its widest text: at opening and after each edit.
    void fitColumns();

    // A button or menu command; false when the window does not know it.
    virtual bool command(int id);
    // New: the rows to add; none after Cancel or an entry that gives no row.
    virtual std::vector<ListRow> newRows() { return {}; }
    // Change: the rows that take the place of `row`; none leaves it as it is.
    virtual std::vector<ListRow> changedRows(int) { return {}; }
    // Puts the rows of an edit in: the one row over `row`, or at the end when
    // row < 0.
    virtual void putRows(int row, std::vector<ListRow> rows);
    // Writes the rows into `cfg`; OK calls it only after a change.
    virtual void apply() = 0;

    void done(int r) override;
    void showEvent(QShowEvent* e) override;

private:
    void place();
    void storeOnClose();

    ListModel* model_;
    QTableView* view_;
    QGridLayout* grid_;
    std::vector<std::pair<int, QPushButton*>> buttons_;
    std::vector<MenuItem> menu_;
    std::optional<EditCommands> edit_;
    QMenu* lastMenu_ = nullptr;
    QVRect* rect_;
    QVFont* font_;
    QFont openFont_;
    bool changed_ = false;
    bool placed_ = false;
    bool closed_ = false;
};

// An entry dialog: labels above fields in one column, OK, Cancel and Help
// under them; it opens wide enough for its title. showModally() gives 0 after OK and 1 after Cancel; OK is
// refused while validate() says no.
class EntryDialog : public QDialog {
    Q_OBJECT
public:
    EntryDialog(QWidget* owner, TextId title, QVRect* rect);

    int showModally();

    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    // A labelled line edit of at most maxLength characters.
    QLineEdit* addField(TextId label, const QString& text, int maxLength = 256);
    // Any other labelled control.
    void addControl(TextId label, QWidget* control);
    // Call at the end of the derived constructor: adds the buttons (Help
    // only withHelp).
    void finish(bool withHelp = true);

    virtual bool validate() { return true; }
    // Copies the fields into the caller's values; called on an accepted OK.
    virtual void commit() = 0;

    void done(int r) override;
    void showEvent(QShowEvent* e) override;

private:
    void okClicked();

    QGridLayout* grid_;
    int nextRow_ = 0;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QVRect* rect_;
    bool placed_ = false;
    bool committed_ = false;
};
