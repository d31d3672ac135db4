#pragma once
// The newsgroup windows: the tree of all newsgroups the news server offers,
// shown level by level, and the small window shown while the list is
// retrieved on a worker thread.

#include "core/config.h"
#include "core/newsgroups.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QFont>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QTreeView;

// Retrieves the list into `baum`; polls the stop flag and returns early when
// it is set.
using NewsgroupFetch = std::function<void(const std::atomic<int>& stop)>;
// getAllNewsgroups of the bound TCP/IP library, which stops on `cfg.abbruch`;
// empty while no library is bound.
NewsgroupFetch libraryNewsgroupFetch();

// A snapshot of the tree as an item model: hierarchies as "name.", groups
// as "name  description" in red. A hierarchy's rows are made when it is
// first opened (fetchMore).
class NewsgroupModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit NewsgroupModel(std::shared_ptr<const NewsgroupTree> tree, QObject* parent = nullptr);
    ~NewsgroupModel() override;

    void setTree(std::shared_ptr<const NewsgroupTree> tree);
    const std::shared_ptr<const NewsgroupTree>& tree() const { return tree_; }
    bool isGroup(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Item;
    Item* item(const QModelIndex& index) const;
    static void fill(Item& item);

    std::shared_ptr<const NewsgroupTree> tree_;
    std::unique_ptr<Item> root_;
};

// Shown while the list is retrieved. Cancel sets the stop flag; the window
// closes when the worker has ended.
class NewsgroupRetrieveWindow : public QDialog {
    Q_OBJECT
public:
    explicit NewsgroupRetrieveWindow(QWidget* owner);

    QPushButton* cancelButton() const { return cancel_; }
    bool cancelled() const { return cancelled_; }
    // The worker has ended (called on the window's thread).
    void finished();

    void done(int r) override;

private:
    QPushButton* cancel_;
    bool cancelled_ = false;
    bool finished_ = false;
};

class NewsgroupWindow : public QDialog {
    Q_OBJECT
public:
    enum : int { idOk = 4209, idRetrieve = 4210, idHelp = 4211 };
    // An empty fetch disables Retrieve.
    NewsgroupWindow(QWidget* owner, NewsgroupFetch fetch);
    ~NewsgroupWindow() override;

    void showModally();
    NewsgroupModel* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QPushButton* button(int id) const;

    // Runs the fetch on a worker while the retrieval window is shown; keeps
    // the tree shown (and `baum`) when it was cancelled.
    void retrieve();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    NewsgroupFetch fetch_;
    NewsgroupModel* model_;
    QTreeView* view_;
    QPushButton* ok_;
    QPushButton* retrieve_;
    QPushButton* help_;
    std::thread worker_;
    QFont openFont_;
    bool placed_ = false;
    bool closed_ = false;
};
