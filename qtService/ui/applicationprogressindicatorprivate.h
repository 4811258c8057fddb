#pragma once

#include <QObject>

#include <memory>

class ApplicationProgressBackend;

// Waits for the window's first Show event and binds the progress backend
// then, because the progress can only be tied to a window that has a native
// window. Before that, and when binding failed, requests are ignored.
class ApplicationProgressIndicatorPrivate : public QObject
{
    Q_OBJECT

public:
    enum State { Unbound, Bound, Unbindable };

    ApplicationProgressIndicatorPrivate(QObject *watched, ApplicationProgressBackend *backend);
    ~ApplicationProgressIndicatorPrivate() override;

    State state() const { return m_state; }
    // The bound backend; null unless the state is Bound.
    ApplicationProgressBackend *progress() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<ApplicationProgressBackend> m_backend;
    State m_state = Unbound;
};
