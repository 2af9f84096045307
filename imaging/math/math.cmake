# Dense matrices and vectors, their decompositions and solvers, and the
# projective geometry of matched point sets.
fuse_imaging_family(NAME math SOURCES matrix.cpp matrix_solvers.cpp householder_kernels.cpp svd_lanes.cpp projective.cpp)
