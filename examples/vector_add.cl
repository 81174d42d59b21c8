// vector_add.cl - adds two vectors element by element: c[i] = a[i] + b[i].
//
// Build it with the offline compiler, for instance:
//   ryx64 -cmd=build -input=examples/vector_add.cl -output -llvm -asm
__kernel void vector_add(__global const float* a, __global const float* b, __global float* c,
                         const unsigned int count)
{
    const size_t i = get_global_id(0);
    if (i < count) {
        c[i] = a[i] + b[i];
    }
}
