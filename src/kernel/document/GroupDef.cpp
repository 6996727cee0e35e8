/*
 * Starts each new group from copies of the engine's default options and preset when they exist,
 * and deletes its stacks with it.
 */
#include "kernel/document/GroupDef.h"

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/StackDef.h"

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
