/*
 * Supplies the web addresses by looking up a settings key on each call and falling back to a
 * built-in text. Nothing is cached, so a changed setting or a new store shows at the next call.
 * The one shared store pointer is set by SetStore and read by every getter through Read.
 */
#include "ui/kit/ZuiDeployment.h"

#include "DAzido/ZSettingsManager.h"

namespace ZuiDeploymentDetail
{
ZSettingsManager* store = nullptr;

QString Read(const char* key, const char* builtIn)
{
    const QString fallback = QString::fromLatin1(builtIn);
    return store ? store->readString(QString::fromLatin1(key), fallback) : fallback;
}
}

void ZuiDeployment::SetStore(ZSettingsManager* s)
{
    // Only the pointer is kept and it is not deleted here, so the store must outlive its use or be
    // replaced with null first.
    ZuiDeploymentDetail::store = s;
}

QString ZuiDeployment::WebsiteUrl()
{
    return ZuiDeploymentDetail::Read("deployment/websiteUrl", "https://www.quillis.example/");
}

QString ZuiDeployment::DocumentationUrl()
{
    return ZuiDeploymentDetail::Read("deployment/documentationUrl", "https://docs.quillis.example/");
}

QString ZuiDeployment::UpdateBaseUrl()
{
    return ZuiDeploymentDetail::Read("deployment/updateUrl", "https://updates.quillis.example/");
}

QString ZuiDeployment::FacebookUrl()
{
    return ZuiDeploymentDetail::Read("deployment/facebookUrl", "https://social.quillis.example/facebook");
}

QString ZuiDeployment::TwitterUrl()
{
    return ZuiDeploymentDetail::Read("deployment/twitterUrl",
                                     "https://social.quillis.example/intent/user?screen_name=quillis");
}

QString ZuiDeployment::GooglePlusUrl()
{
    return ZuiDeploymentDetail::Read("deployment/googlePlusUrl", "https://social.quillis.example/googleplus");
}

QString ZuiDeployment::YouTubeUrl()
{
    return ZuiDeploymentDetail::Read("deployment/youTubeUrl", "https://social.quillis.example/user/quillis");
}
