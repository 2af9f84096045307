// The sample arrays are part of the libraries' interface (callers outside the
// library size images through CImageDataArray<short>::SetSize and friends):
// instantiate them here so every member is exported, not only inlined.
#include "imaging/images/image_data_array.h"

template class CImageDataArray<unsigned char>;
template class CImageDataArray<short>;
template class CImageDataArray<unsigned short>;
template class CImageDataArray<int>;
