// The seam stages of the cut stage.
#include "kernel/render/RenderFinalZic.h"

void RenderFinalZic::RunSeamStages()
{
}
