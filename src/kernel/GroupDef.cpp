/*
 * Fills a new group from the default records in EngineGlobals, where present, and deletes the
 * stacks it owns.
 */
#include "kernel/GroupDef.h"

#include "kernel/EngineGlobals.h"
#include "kernel/StackDef.h"

GroupDef::GroupDef(qint32 id) : groupId(id)
{
    if (const GroupDatas* d = EngineGlobals::DefaultGroupOptions())
        static_cast<GroupDatas&>(*this) = *d;
    if (const PanoDatas* p = EngineGlobals::DefaultPreset())
        panoDatas = *p;
}

GroupDef::~GroupDef()
{
    qDeleteAll(stacks);
    stacks.clear();
}
