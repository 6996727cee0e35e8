#pragma once
// Web addresses of a deployment: the maker's website, the online documentation and the
// update server. Each is a setting of the store ("deployment/..."), so an installation can
// point them elsewhere; the built-in values are neutral placeholders of our own.

#include <QtCore/QString>

class ZSettingsManager;

namespace ZuiDeployment
{
// The store the addresses are read from; null (the default) gives the built-in values.
void SetStore(ZSettingsManager* store);

// Home page of the maker's website, ending in "/".
QString WebsiteUrl();
// Root of the online documentation, ending in "/".
QString DocumentationUrl();
// Base address of the update server, ending in "/".
QString UpdateBaseUrl();
// The community pages (help dialog).
QString FacebookUrl();
QString TwitterUrl();
QString GooglePlusUrl();
QString YouTubeUrl();
}
