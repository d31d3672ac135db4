#pragma once
// The progress window of a run: one bar per transfer activity and a stop
// button. Only the GUI thread touches it; workers reach the bars through
// progress commands posted to the main window.

#include <QPointer>
#include <QWidget>
#include <vector>

class QPushButton;

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent);

    // Stores the fill and schedules a repaint; the caller passes at most
    // usableWidth().
    void setFill(int pixels);
    int fill() const { return fill_; }
    int usableWidth() const { return width() - 2; }
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QPoint textPosition() const { return {textX_, textY_}; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeText();
    int fill_ = 0;
    int textX_ = 5;
    int textY_ = 0;
    QString text_;
};

class WorkingWindow : public QWidget {
    Q_OBJECT
public:
    // threeBars: news does not come by NNTP; otherwise maxThreads + 2 bars.
    WorkingWindow(int id, QObject* owner, bool threeBars);
    ~WorkingWindow() override;

    int barCount() const { return static_cast<int>(bars_.size()); }
    ProgressBar* bar(int i) const;
    QPushButton* stopButton() const { return stopButton_; }

    // Progress commands: value 0 .. 255 fills the bar's usable width.
    void setValue(int bar, int value);
    void setBarText(int bar, const std::string& text);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void stop();
    int id_;
    QPointer<QObject> owner_;
    QPushButton* stopButton_;
    std::vector<ProgressBar*> bars_;
};
