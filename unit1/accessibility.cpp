#include "accessibility.h"

#include <QAccessibleWidget>
#include <QFrame>
#include <QWidget>

namespace {

// The form is the window; a plain frame inside it, such as the picture's panel, is a panel, where Qt would give
// it the role that assistive technology reads as a window's frame.
QAccessibleInterface* FormAsFrame(const QString& ClassName, QObject* const Object) {
    if (!Object->isWidgetType()) return nullptr;
    auto* const Widget = static_cast<QWidget*>(Object);
    if (ClassName == QLatin1String("TForm1")) return new QAccessibleWidget(Widget, QAccessible::Window);
    if (ClassName == QLatin1String("QFrame") && Object->metaObject() == &QFrame::staticMetaObject) {
        return new QAccessibleWidget(Widget, QAccessible::Pane);
    }
    return nullptr;
}

}  // namespace

void PresentFormAsFrame() {
    static const bool Installed = [] {
        QAccessible::installFactory(FormAsFrame);
        return true;
    }();
    static_cast<void>(Installed);
}
