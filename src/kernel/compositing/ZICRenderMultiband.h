#pragma once
// Multiband blending: every piece, less the linear blend of all pieces (added back
// at the end, so that what the pieces agree on stays where it is), is split into a
// pyramid of difference bands and a coarsest remainder; each band of all pieces is blended linearly (with the weight
// masks reduced alongside) into a level image, and the levels are added back from the
// coarsest to the finest. Float pictures are blended as logarithms. A 360-degree
// panorama wraps at every level; when its width is no multiple of the coarsest
// level's factor it is first resampled to a width that is.
//
// run takes the pieces' images over: each record ends with the image and mask of the
// coarsest level it reached (the caller frees them with the record).

#include "kernel/compositing/MultibandMasks.h"
#include "kernel/compositing/ZICRenderAlgorithm.h"

class ZICRenderMultiband : public ZICRenderAlgorithm
{
public:
    // levelPreset: 0 automatic, > 0 at most that many, < 0 that many fewer than automatic.
    ZICRenderMultiband(BlendPieces* pieces, ZImageCached* output, int levelPreset, bool wrap,
                       const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate);

    // 3 x levels - 2, also when run lowers the level count for a 360-degree pre-scale.
    int stepCount() override;
    void run() override;

    // Gives a piece transparent margins (up to two pixels, three on an odd left or top)
    // and an even position for the half-size reduction of a level of width x height.
    void enlargePiece(BlendPiece* piece, int width, int height);

    int Levels() const { return m_levels; }

    // Masks kept across the frames of a video (null: none, the default). run uses them
    // when the pieces' given masks, opaque pixels and places and the blend's geometry
    // are those they were made for, and otherwise makes the masks and keeps them.
    void KeepMasks(MultibandMasks* kept) { m_kept = kept; }

private:
    // The margins enlargePiece gives a piece; fullWidth when it becomes as wide as the level.
    struct Margins
    {
        int left = 0, right = 0, top = 0, bottom = 0;
        bool fullWidth = false;
    };
    Margins marginsOf(const BlendPiece* piece, int width, int height) const;
    // The linear blend of pieces into output, written row by row whole when output is blank.
    void BlendLinear(const BlendPieces& pieces, ZImageCached& output);
    // Whether m_kept was made for this frame; when not, keeps this frame's given masks
    // and coverage in it and drops its masks. False when the pieces' masks cannot be kept.
    bool matchKept(bool& keep);

    BlendPieces* m_pieces;
    ZImageCached* m_output;
    int m_levels = 1;
    int m_stepLevels = 1;
    bool m_wrap = false;
    MultibandMasks* m_kept = nullptr;
    // During a run that keeps its masks in m_kept: those masks, lent to the records, never deleted.
    const MultibandMasks* m_lending = nullptr;
};
