#pragma once

#include <QDialog>

class CopyWatch;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The small box that follows a copy that takes a while: what is copied where,
// how far the bytes have gone (or, once the destination is being replaced, a
// busy bar: writing into a disk image tells no progress), and Cancel while
// the bytes still go to the temporary file. Esc and closing the box press
// Cancel; while it is disabled they do nothing. The box never closes itself:
// it goes when the copy has ended and its owner destroys it.
class CopyProgress : public QDialog {
    Q_OBJECT
  public:
    CopyProgress(QWidget* window, const QString& source, const QString& destination,
                 CopyWatch& watch);

    // Shown this long after the copy began, so that a quick copy shows nothing.
    static constexpr int DelayMs = 500;

    // The user asked to end the program: the box says it ends after this copy.
    void ending();

  public slots:
    void reject() override;

  private:
    void follow();

    CopyWatch& watch_;
    QLabel* bytes_;
    QLabel* ending_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer* poll_;
};

// While it lives, input to the program is dropped, not kept for later: a
// click during a copy would otherwise start another copy once this one ends.
// The open progress box still takes its input, so it is modal through this
// filter and not through Qt's modality, which would also swallow the window
// manager's closing of the window. Alt+X, and closing the window, are heard:
// the program ends once the copy under way has ended.
class CopyInputDrop : public QObject {
    Q_OBJECT
  public:
    CopyInputDrop(QWidget* window, CopyProgress* progress);
    ~CopyInputDrop() override;

    bool endAsked() const { return endAsked_; }

  protected:
    bool eventFilter(QObject* target, QEvent* event) override;

  private:
    void askEnd();

    QWidget* window_;
    CopyProgress* progress_;
    bool endAsked_ = false;
};
