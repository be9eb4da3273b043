#pragma once

#include <QObject>

#include <memory>

namespace platform {

// Whether the desktop blends translucent windows with what lies below them, that is whether a
// compositing manager runs. Without one, a window's transparent pixels show as black.
class CompositingMonitor : public QObject
{
    Q_OBJECT
public:
    // The process's monitor, made on first use; GUI thread only.
    static CompositingMonitor *instance();
    ~CompositingMonitor() override;

    bool isCompositing() const;

signals:
    // A compositing manager started or stopped.
    void compositingChanged(bool compositing);

private:
    CompositingMonitor();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
