#pragma once
// Hook for the shared picture store: makes a definition's thumbnail from the
// first image handed out for it, when the thumbnail is not made yet. Install it
// with ImageStore::SetThumbnailHook(&ImageDefStoreThumbnail).

class ZIImageDef;
class ZImage;

void ImageDefStoreThumbnail(ZIImageDef* def, ZImage* image);
