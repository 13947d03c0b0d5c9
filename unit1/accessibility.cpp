#include "accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* FormAsFrame(const QString& ClassName, QObject* const Object) {
    if (ClassName != QLatin1String("TForm1") || !Object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(Object), QAccessible::Window);
}

}  // namespace

void PresentFormAsFrame() {
    static const bool Installed = [] {
        QAccessible::installFactory(FormAsFrame);
        return true;
    }();
    static_cast<void>(Installed);
}
