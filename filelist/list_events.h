#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace filelist {

// Hands the events of the list's widgets to the window that owns the list, which keeps
// the drag state; returning true from the handler consumes the event.
class ListEvents : public QObject
{
public:
    using Handler = std::function<bool(QObject *watched, QEvent *event)>;

    ListEvents(Handler handler, QObject *parent)
        : QObject(parent)
        , m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override { return m_handler(watched, event); }

private:
    Handler m_handler;
};

} // namespace filelist
