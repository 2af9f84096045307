// Star feature setup and the detect-and-describe entry.
#include <ctime>

#include "panorama/pano_arena.h"
#include "panorama/pano_star_desc.h"
#include "platform/android/log.h"

// Prepares star feature extraction for one image size and then runs it on images. Setup carves a
// parameter record and the descriptor tables out of the caller's arena, where they stay, and hands
// back two handles. The detect-and-describe call receives them through its settings, checks that
// image size, shift and star size agree with the setup, then finds key points and describes them.
// Its scratch comes from its own copy of the arena descriptor, so the caller's position does not
// move. Setup must therefore come first, and its memory must outlive the later calls.
pxInt32 init_feature_param(void** fea_param_handle, void** surf_info_handle, pxInt32 rows,
                           pxInt32 cols, pxInt32 ref_level, pxInt32 star_max_size, ZMemInfo* buf) {
  const ZMemInfo saved = *buf;
  const auto fail = [&]() {
    *buf = saved;
    *fea_param_handle = nullptr;
    *surf_info_handle = nullptr;
    return 0;
  };
  ZFeaParam* fp = CarveArray<ZFeaParam>(buf, 1);
  ZSurfInfo* si = CarveArray<ZSurfInfo>(buf, 1);
  // The level becomes a shift count for rows and cols, which is undefined for negative or too
  // large values.
  if (fp == nullptr || si == nullptr || ref_level < 0 || ref_level > 30) return fail();
  *fp = ZFeaParam{};
  *si = ZSurfInfo{};
  px_star_set_rects(fp, rows, cols, ref_level, star_max_size);
  const pxInt32 R = fp->base_rect.rows, C = fp->base_rect.cols;
  if (R < 0 || C < 0) return fail();
  si->apt = CarveArray<ZPOINT>(buf, 113);
  si->aptw = CarveArray<pxInt64>(buf, 113);
  si->DW = CarveArray<pxInt32>(buf, 400);
  si->angle_range_table = CarveArray<pxUInt8>(buf, 207936);
  // The arena goes in by value, so the two kernels are scratch and surfpos is carved over them
  // afterwards.
  if (si->apt == nullptr || si->aptw == nullptr || si->DW == nullptr ||
      si->angle_range_table == nullptr ||
      init_surf_apt_dwI32(si->apt, si->aptw, si->DW, si->angle_range_table, *buf) != 113)
    return fail();
  si->surfpos = CarveArray<ZSurfPos>(buf, 10);
  if (si->surfpos == nullptr) return fail();
  for (int k = 0; k < 10; ++k) {
    si->surfpos[k].aptx = CarveArray<pxInt32>(buf, static_cast<uint64_t>(C) * 113);
    si->surfpos[k].apty = CarveArray<pxInt32>(buf, static_cast<uint64_t>(R) * 113);
    if (si->surfpos[k].aptx == nullptr || si->surfpos[k].apty == nullptr) return fail();
  }
  init_surf_dir_pos(si->surfpos, si->apt, R, C);
  *fea_param_handle = fp;
  *surf_info_handle = si;
  return fp->point_rect.area / 25;
}

void get_one_key_des(const pxImageInfo* image_data, pxKeyInfo* key_des,
                     const pxStarParas* key_paras, ZMemInfo buf) {
  const ZFeaParam* fp = key_paras->fea_param;
  void* si = key_paras->surf_info;
  const pxInt32 s = key_paras->star_max_size, shift = key_paras->down_shift;
  if (fp == nullptr || si == nullptr || shift < 0 || shift > 3) return;
  const pxInt32 dz = 1 << shift;
  const ZRECT& base = fp->base_rect;
  if (image_data->s32Height / dz != base.rows || image_data->s32Width / dz != base.cols ||
      base.rows <= 0 || base.cols <= 0)
    return;
  // Same margin formula as px_star_set_rects. It grows with every step of s (16 gives 50, 17 gives
  // 52), so equal margins mean equal star sizes.
  const pxInt32 b = 2 * s + (s >> 1) + 10;
  if (fp->point_rect.left != b || fp->point_rect.top != b) return;
  ZMemInfo local = buf;
  pxUInt8* reduced = CarveArray<pxUInt8>(&local, static_cast<uint64_t>(base.area));
  pxInt32* sum =
      CarveArray<pxInt32>(&local, static_cast<uint64_t>(base.rows + 2) * (base.cols + 1));
  // The descriptor slices are checked before detection: without them the
  // key points, their count and order stay as they were.
  if (reduced == nullptr || sum == nullptr || !px_descriptor_room(local)) return;
  pxInt32 counts[10] = {};
  ZKeyBaseInfo bi{};
  bi.image_data = image_data->pau8Plane[0];
  bi.gray_down_sample = reduced;
  bi.gray_down_sample_sum = sum;
  bi.src_rows = image_data->s32Height;
  bi.src_cols = image_data->s32Width;
  bi.down_zoom = dz;
  bi.star_max_size = s;
  bi.key_points = key_des->key_points;
  bi.point_num = &key_des->point_num;
  bi.point_size_num = counts;
  const clock_t t0 = clock();
  get_key_points_with_down_o1(&bi, fp, local);
  const clock_t t1 = clock();
  // Describes the earlier entries again too, since regrouping may have moved them within the
  // array.
  if (key_des->point_num > 0) get_descriptors_o_I32_thread(&bi, key_des->descriptors, si, local);
  const clock_t t2 = clock();
  // clock() counts processor time of the whole process, so the work of parallel threads adds up in
  // these figures.
  const int key = static_cast<int>(t1 - t0), des = static_cast<int>(t2 - t1);
  __android_log_print(ANDROID_LOG_ERROR, "PX_PANO",
                      "TSL_time:homography flow:key:key,des,total=\t%d\t%d\t%d\n", key, des,
                      key + des);
}
