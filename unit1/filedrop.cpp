#include "filedrop.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <utility>

namespace {

// The name of the local file a drag carries first, with the platform's separators; none for anything else.
std::optional<QString> DroppedFileName(const QMimeData& Data) {
    const QList<QUrl> Urls = Data.urls();
    // Empty for anything but a local file's address.
    const QString FileName = Urls.isEmpty() ? QString() : Urls.first().toLocalFile();
    if (FileName.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(FileName);
}

class TFileDropFilter final : public QObject {
public:
    TFileDropFilter(QWidget& Target, std::function<void(const QString&)> OnDrop)
        : QObject(&Target), FOnDrop(std::move(OnDrop)) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        const QEvent::Type Type = Event->type();
        if (Type != QEvent::DragEnter && Type != QEvent::DragMove && Type != QEvent::Drop) {
            return QObject::eventFilter(Watched, Event);
        }
        auto& Drop = *static_cast<QDropEvent*>(Event);
        if (!Drop.mimeData()->hasUrls()) return false;
        const std::optional<QString> FileName = Accepted(Drop);
        if (FileName && Type == QEvent::Drop) {
            // Queued, so the source is not kept waiting while the load runs or shows its error dialog.
            QMetaObject::invokeMethod(
                parent(), [OnDrop = FOnDrop, Name = *FileName] { OnDrop(Name); }, Qt::QueuedConnection);
        }
        return true;
    }

private:
    static std::optional<QString> Accepted(QDropEvent& Drop) {
        std::optional<QString> FileName = DroppedFileName(*Drop.mimeData());
        // Only ever a copy: a source told that its file was moved may delete it.
        if (!FileName || !(Drop.possibleActions() & Qt::CopyAction)) {
            Drop.ignore();
            return std::nullopt;
        }
        Drop.setDropAction(Qt::CopyAction);
        Drop.accept();
        return FileName;
    }

    std::function<void(const QString&)> FOnDrop;
};

}  // namespace

void AcceptFileDrops(QWidget& Target, const std::initializer_list<QWidget*> Children,
                     std::function<void(const QString& FileName)> OnDrop) {
    auto* const Filter = new TFileDropFilter(Target, std::move(OnDrop));
    Target.setAcceptDrops(true);
    Target.installEventFilter(Filter);
    for (QWidget* const Child : Children) Child->installEventFilter(Filter);
}
