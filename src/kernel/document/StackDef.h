#pragma once
// A stack: pictures taken at one camera position, typically an exposure bracket.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>

class ImageDef;

class StackDef : public QObject
{
    Q_OBJECT
public:
    explicit StackDef(const QList<QPointer<ImageDef>>& pictures);
    explicit StackDef(ImageDef* picture);
    ~StackDef() override = default;

    // Cuts an ordered picture list into stacks: mode 0 one picture each, mode 2 runs
    // of `size` pictures, any other mode by exposure bias. The caller owns the stacks.
    static QVector<StackDef*> DetectStacks(const QList<ImageDef*>& pictures, int mode, int size);

    QList<QPointer<ImageDef>> pictures; // not owned
};
