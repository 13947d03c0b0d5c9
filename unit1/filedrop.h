#pragma once

#include <QString>
#include <functional>
#include <initializer_list>

class QWidget;

// Target (and each child named, which takes drops of its own) accepts a drag that carries a local file
// first and refuses every other drag that carries addresses; plain text still reaches a child's own
// handling. OnDrop gets the file's name once the drop has returned, from the event loop.
void AcceptFileDrops(QWidget& Target, std::initializer_list<QWidget*> Children,
                     std::function<void(const QString& FileName)> OnDrop);
