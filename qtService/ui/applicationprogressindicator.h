#pragma once

#include <QObject>
#include <QPointer>

class ApplicationProgressBackend;
class ApplicationProgressIndicatorPrivate;

// The progress of the font scanner on the window's entry in the desktop's
// task bar. Requests act only once the window was first shown and the
// progress could be bound to it; earlier requests are dropped, not replayed.
class ApplicationProgressIndicator : public QObject
{
    Q_OBJECT

public:
    // parent: the window whose progress this is.
    explicit ApplicationProgressIndicator(QObject *parent);
    // The same with another backend (owned), for other desktops and tests.
    ApplicationProgressIndicator(QObject *parent, ApplicationProgressBackend *backend);
    ~ApplicationProgressIndicator() override;

    // Percent 0-100, truncated toward zero.
    void setValue(double percent);
    void setPaused(bool paused);
    void setVisible(bool visible);

    ApplicationProgressIndicatorPrivate *d() const { return m_d; }

private:
    // A child of the window as well: the window may delete it first.
    QPointer<ApplicationProgressIndicatorPrivate> m_d;
};
