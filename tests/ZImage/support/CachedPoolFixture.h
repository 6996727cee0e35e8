#pragma once
// A small memory pool (16 MB in 1 MB blocks), spill files in a private scratch
// folder and four threads, restored after each test.
#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"

class CachedPoolFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(16, 1, 1);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
    }
    void TearDown() override
    {
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
    }

    ScratchDir m_scratch;
    QStringList m_folders;
    int m_threads = 1;
};
