/*
 * Shows the newsgroup tree held in `baum` and refreshes it by running a fetch on a worker thread.
 * NewsgroupModel wraps a shared snapshot of the tree in Item nodes that point into it. Each
 * level's items are made only when the view first opens that level. NewsgroupWindow::retrieve
 * starts the worker and runs the modal NewsgroupRetrieveWindow until the worker posts finished()
 * back. Afterwards it keeps or rolls back `baum` and saves it. The stop request travels through
 * `cfg.abbruch`, which the retrieval window and the destructor set to 1 and retrieve resets to 0
 * afterwards.
 */
#include "app/windows/newsgroupwindow.h"

#include "app/runcore/tcpiplibrary.h"
#include "app/windows/listwindow.h"
#include "app/windows/windowhelpers.h"

#include <QColor>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

// A missing getAllNewsgroups entry gives an empty fetch, which disables Retrieve. The stop flag is
// not passed on, because the entry takes no arguments.
NewsgroupFetch libraryNewsgroupFetch() {
    void (*entry)() = tcpipLibrary().entry().getAllNewsgroups;
    if (!entry) return {};
    // The window passes `cfg.abbruch`, the flag the library polls.
    return [entry](const std::atomic<int>&) { entry(); };
}

// ---- NewsgroupModel ----

struct NewsgroupModel::Item {
    // Null only for the root item.
    Item* parent = nullptr;
    // The item's position among its parent's children, which parent() needs to build the parent's
    // index.
    int row = 0;
    const NewsgroupNode* node = nullptr;  // a hierarchy (the root too)
    const NewsgroupLeaf* leaf = nullptr;  // a group
    // Set once fill has run for this item, even when it added nothing. Until then children is
    // empty, and hasChildren reads the tree instead.
    bool filled = false;
    std::vector<std::unique_ptr<Item>> children;
};

NewsgroupModel::NewsgroupModel(std::shared_ptr<const NewsgroupTree> tree, QObject* parent)
    : QAbstractItemModel(parent) {
    setTree(std::move(tree));
}

NewsgroupModel::~NewsgroupModel() = default;

void NewsgroupModel::setTree(std::shared_ptr<const NewsgroupTree> tree) {
    // The reset drops every index the view holds, since they point at items freed below.
    beginResetModel();
    // The items point into the snapshot they were made from: both go together.
    root_ = std::make_unique<Item>();
    // A null tree becomes an empty one, so root_->node is never null.
    tree_ = tree ? std::move(tree) : std::make_shared<const NewsgroupTree>();
    root_->node = &tree_->root();
    // Only the top level is made now. Deeper levels wait for fetchMore.
    fill(*root_);
    endResetModel();
}

// One level: the sub-hierarchies, then the groups, each in name order.
void NewsgroupModel::fill(Item& item) {
    // A group item has no node, so it gets no children but is still marked filled.
    item.filled = true;
    if (!item.node) return;
    auto add = [&item](const NewsgroupNode* node, const NewsgroupLeaf* leaf) {
        auto child = std::make_unique<Item>();
        child->parent = &item;
        // Rows follow the order of adding: hierarchies first, then groups. Two sub-hierarchies and
        // three groups give rows 0–1 for the hierarchies and 2–4 for the groups.
        child->row = static_cast<int>(item.children.size());
        child->node = node;
        child->leaf = leaf;
        item.children.push_back(std::move(child));
    };
    for (const auto& [name, node] : item.node->children) add(&node, nullptr);
    for (const auto& [name, leaf] : item.node->groups) add(nullptr, &leaf);
}

NewsgroupModel::Item* NewsgroupModel::item(const QModelIndex& index) const {
    // An invalid index stands for the root. A valid one carries the Item pointer that index()
    // stored in it.
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : root_.get();
}

bool NewsgroupModel::isGroup(const QModelIndex& index) const {
    return index.isValid() && item(index)->leaf != nullptr;
}

QModelIndex NewsgroupModel::index(int row, int column, const QModelIndex& parent) const {
    const Item* p = item(parent);
    // Only column 0 exists. Because children exist only after fill, an unopened level has no
    // reachable rows.
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex NewsgroupModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Item* p = item(child)->parent;
    // Top-level items get an invalid parent, as Qt expects, rather than an index for the root.
    if (!p || p == root_.get()) return {};
    return createIndex(p->row, 0, const_cast<Item*>(p));
}

int NewsgroupModel::rowCount(const QModelIndex& parent) const {
    // Following Qt's convention, only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(item(parent)->children.size());
}

int NewsgroupModel::columnCount(const QModelIndex&) const { return 1; }

QVariant NewsgroupModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Item* i = item(index);
    if (role == Qt::DisplayRole) {
        // A group shows its name, two blanks and its description. A hierarchy shows its name with
        // a trailing dot, so "comp" appears as "comp.".
        if (i->leaf) return toQ(i->leaf->name + "  " + i->leaf->description);
        return toQ(i->node->name + ".");
    }
    if (role == Qt::ForegroundRole && i->leaf) return QColor(Qt::red);
    return {};
}

bool NewsgroupModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    const Item* i = item(parent);
    // After fill the made items decide. Before it the tree does, so an unopened hierarchy still
    // shows as expandable without making any items.
    if (i->filled) return !i->children.empty();
    return i->node && !(i->node->children.empty() && i->node->groups.empty());
}

bool NewsgroupModel::canFetchMore(const QModelIndex& parent) const {
    const Item* i = item(parent);
    // Only hierarchies not yet filled report more rows to fetch. That report is what leads the
    // view to call fetchMore when a level is opened.
    return i->node && !i->filled;
}

void NewsgroupModel::fetchMore(const QModelIndex& parent) {
    Item* i = item(parent);
    if (!i->node || i->filled) return;
    // The count is taken before fill because beginInsertRows needs the last row up front. It
    // equals what fill adds: 2 hierarchies and 3 groups give rows 0 to 4.
    const std::size_t n = i->node->children.size() + i->node->groups.size();
    // An empty hierarchy is marked filled without an insert, since a range from 0 to -1 would be
    // invalid.
    if (n == 0) {
        i->filled = true;
        return;
    }
    beginInsertRows(parent, 0, static_cast<int>(n) - 1);
    fill(*i);
    endInsertRows();
}

// ---- NewsgroupRetrieveWindow ----

NewsgroupRetrieveWindow::NewsgroupRetrieveWindow(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Quorvane - retrieving available newsgroups");
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    // An empty label across all three columns sits above the buttons.
    grid->addWidget(new QLabel(this), 0, 0, 1, 3);
    cancel_ = new QPushButton(toQ(widgetText(txt::cancel)), this);
    auto* help = new QPushButton(toQ(widgetText(txt::help)), this);
    // Help is kept from becoming the default button.
    help->setAutoDefault(false);
    grid->addWidget(cancel_, 1, 0);
    grid->addWidget(help, 1, 1);
    grid->setColumnStretch(2, 1);
    // Cancel, like Escape and the frame's close, ends in the overridden done() below.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { showHelp(); });
    adjustSize();
    centreWindow(this, nullptr);
}

void NewsgroupRetrieveWindow::finished() {
    finished_ = true;
    // The result is Rejected if Cancel had been asked for and Accepted otherwise, whatever
    // argument done received.
    QDialog::done(cancelled_ ? Rejected : Accepted);
}

void NewsgroupRetrieveWindow::done(int r) {
    // Only after finished() does done actually close the window.
    if (finished_) {
        QDialog::done(r);
        return;
    }
    // Cancel, Escape or the frame's close: ask the worker to stop and wait
    // for it; the window goes when it has ended.
    cancelled_ = true;
    // Setting the flag to 1 asks the fetch to stop. Cancel is disabled so the request is made once
    // while the window waits.
    cfg.abbruch = 1;
    cancel_->setEnabled(false);
}

// ---- NewsgroupWindow ----

NewsgroupWindow::NewsgroupWindow(QWidget* owner, NewsgroupFetch fetch)
    : QDialog(owner), fetch_(std::move(fetch)), model_(new NewsgroupModel(baum.snapshot(), this)),
      view_(new QTreeView(this)) {
    setWindowTitle(quorvaneTitle(txt::ngTreeTitle));
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setModal(true);
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setUniformRowHeights(true);
    // Kept so that done can tell whether the font was changed while the window was open.
    openFont_ = ListWindow::fontFor(cfg.NGListWindowFont);
    view_->setFont(openFont_);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    grid->addWidget(view_, 0, 0, 1, 4);
    ok_ = new QPushButton(toQ(widgetText(txt::ok)), this);
    retrieve_ = new QPushButton(toQ(widgetText(txt::ngRetrieve)), this);
    help_ = new QPushButton(toQ(widgetText(txt::help)), this);
    ok_->setDefault(true);
    retrieve_->setAutoDefault(false);
    help_->setAutoDefault(false);
    grid->addWidget(ok_, 1, 0);
    grid->addWidget(retrieve_, 1, 1);
    grid->setColumnStretch(2, 1);
    grid->addWidget(help_, 1, 3);
    grid->setRowStretch(0, 1);
    // With an empty fetch, Retrieve stays disabled.
    retrieve_->setEnabled(static_cast<bool>(fetch_));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(retrieve_, &QPushButton::clicked, this, &NewsgroupWindow::retrieve);
    connect(help_, &QPushButton::clicked, this, [] { showHelp(); });
}

NewsgroupWindow::~NewsgroupWindow() {
    // A worker still running is told to stop and is joined, because destroying a joinable
    // std::thread calls std::terminate. The flag is reset afterwards.
    if (worker_.joinable()) {
        cfg.abbruch = 1;
        worker_.join();
        cfg.abbruch = 0;
    }
}

QPushButton* NewsgroupWindow::button(int id) const {
    switch (id) {
        case idOk: return ok_;
        case idRetrieve: return retrieve_;
        case idHelp: return help_;
        default: return nullptr;
    }
}

void NewsgroupWindow::showModally() { runModal(*this); }

void NewsgroupWindow::retrieve() {
    // Does nothing without a fetch or while a worker is still joinable.
    if (!fetch_ || worker_.joinable()) return;
    // The old snapshot is kept both to detect a change and to restore it after a cancel.
    const std::shared_ptr<const NewsgroupTree> before = baum.snapshot();
    NewsgroupRetrieveWindow waiting(this);
    // Clearing the flag first keeps an earlier stop request from ending the new fetch at once.
    cfg.abbruch = 0;
    retrieve_->setEnabled(false);
    worker_ = std::thread([this, &waiting] {
        fetch_(cfg.abbruch);
        // Runs on the window's thread; dropped if the window is gone.
        QMetaObject::invokeMethod(&waiting, [&waiting] { waiting.finished(); }, Qt::QueuedConnection);
    });
    // Blocks here in the retrieval window's modal loop until finished() closes it.
    runModal(waiting);
    // A hook that ended the window early: wait for the worker all the same.
    if (worker_.joinable()) worker_.join();
    // The retrieval counts as cancelled if Cancel was pressed or if the flag was left set by
    // anyone.
    const bool cancelled = waiting.cancelled() || cfg.abbruch != 0;
    cfg.abbruch = 0;
    // Snapshots are compared by pointer. If none was handed over, nothing is restored or saved.
    if (baum.snapshot() != before) {
        // After a cancel, `baum` gets back a copy of the earlier tree and the model is not reset.
        if (cancelled) {
            // Whatever a stopped retrieval handed over is not kept, in
            // memory or in the stored list.
            baum.replace(NewsgroupTree(*before));
        } else {
            // After a completed retrieval, the model is reset onto the new snapshot.
            model_->setTree(baum.snapshot());
        }
        // The file is saved on both paths, so the stored list matches `baum`.
        saveNewsgroups(newsgroupsFile);
    }
    retrieve_->setEnabled(true);
}

void NewsgroupWindow::showEvent(QShowEvent* e) {
    // The sizing runs only on the first show.
    if (!placed_) {
        placed_ = true;
        // The view's minimum height becomes twice its hinted minimum.
        view_->setMinimumHeight(2 * view_->minimumSizeHint().height());
        // Without a stored rectangle the window is sized to its hints and centred. Otherwise it
        // goes to the stored place.
        if (cfg.NGListWindow.isEmpty()) {
            resize(minimumSizeHint().expandedTo(sizeHint()));
            centreWindow(this, nullptr);
        } else {
            placeAt(this, cfg.NGListWindow);
        }
    }
    QDialog::showEvent(e);
}

void NewsgroupWindow::done(int r) {
    // closed_ keeps a repeated done from storing the rectangle and font a second time.
    if (!closed_) {
        closed_ = true;
        // The rectangle is stored only if the window was ever shown.
        if (placed_) storeRect(this, cfg.NGListWindow);
        // The font is written back only when it differs from the one the window opened with, and
        // settingsChanged is raised then.
        if (view_->font() != openFont_) {
            cfg.NGListWindowFont.description = view_->font().toString().toStdString();
            cfg.settingsChanged = 1;
        }
    }
    QDialog::done(r);
}
