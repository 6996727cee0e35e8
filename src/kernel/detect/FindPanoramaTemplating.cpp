// Which pictures are matched together: the group's template turned into picture
// groups.
#include "kernel/detect/FindPanorama.h"

#include "kernel/detect/TemplateLinks.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/StackDef.h"

#include <QtCore/QDebug>

#include <algorithm>

// Turns the template's stack positions into groups of picture indexes: position s at level j
// becomes stackIndexes[s][j], and the link's mode number travels along unchanged.
void FindPanorama::Templating()
{
    const int S = int(group->stacks.size());
    QList<MatLGLink> templates;
    switch (group->templateMode) {
    case 0: {
        QList<qint32> all;
        for (int s = 0; s < S; ++s)
            all.push_back(s);
        templates.push_back(MatLGLink(0, all));
        break;
    }
    case 1:
        // Pairs neighbours and closes the ring through the modulo: four stacks give (0,1), (1,2),
        // (2,3) and (3,0).
        for (int s = 0; s < S; ++s)
            templates.push_back(MatLGLink(0, QList<qint32>{s, (s + 1) % S}));
        break;
    case 2:
        templates = ReadTemplateLinks(group->templateName);
        break;
    case 3:
        templates = group->templateGroups;
        break;
    default:
        break;
    }

    linkGroups.clear();
    int L = 1;
    // The number of levels is the size of the largest stack, so a link is repeated once per level,
    // first pictures together, then second ones.
    for (StackDef* stack : group->stacks)
        if (stack)
            L = std::max(L, int(stack->pictures.size()));
    // With option 0 the first picture of a stack alone takes part.
    if (group->templateOption == 0)
        L = 1;
    bool warned = false;
    for (int j = 0; j < L; ++j) {
        for (const MatLGLink& t : templates) {
            QList<qint32> P;
            for (qint32 s : t.second) {
                // A position without a stack of pictures (an empty stack, or a
                // template naming more stacks than the group has) adds nothing.
                if (s < 0 || s >= stackIndexes.size()) {
                    if (!warned)
                        Log(QStringLiteral("  Template position %1 has no stack, skipped\n").arg(s));
                    warned = true;
                    continue;
                }
                // A stack with fewer pictures than the current level adds nothing, so a group may
                // cover fewer stacks than its link.
                if (stackIndexes[s].size() > j)
                    P.push_back(stackIndexes[s][j]);
            }
            if (P.size() >= 2)
                linkGroups.push_back(MatLGLink(t.first, P));
        }
    }
    // Pictures of one stack are also matched among themselves here, with mode 0 so that the zone
    // filter of the validation leaves them alone.
    if (group->stackOption == 1)
        for (const QVector<qint32>& s : stackIndexes)
            if (s.size() >= 2)
                linkGroups.push_back(MatLGLink(0, QList<qint32>(s.begin(), s.end())));

    Log(QStringLiteral("TEMPLATING\n"));
    for (int g = 0; g < linkGroups.size(); ++g) {
        QString text;
        for (qint32 index : linkGroups[g].second)
            text += QStringLiteral("%1 ").arg(index);
        text += QStringLiteral("Mode %1").arg(linkGroups[g].first);
        Log(QStringLiteral("   group[%1] : %2\n").arg(g).arg(text));
    }
}
