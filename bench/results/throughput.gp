set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 875.647
1024 7291.52
65536 50254.3
1048576 85255.1
EOD
$s1 << EOD
64 397.864
1024 2016.63
65536 10903
1048576 28023.7
EOD
$s2 << EOD
64 0.957032
1024 15.0574
65536 864.717
1048576 4548.15
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 611.475
1024 2153.25
65536 11371.2
1048576 10712.9
EOD
$s4 << EOD
64 107.331
1024 647.957
65536 1017.32
1048576 3289.95
EOD
$s5 << EOD
64 1.0356
1024 18.1233
65536 843.103
1048576 2222.77
EOD
$s6 << EOD
64 859.628
1024 13274.9
65536 40376.8
1048576 21425.2
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 433.38
1024 1490.9
65536 3803.48
1048576 4166.81
EOD
$s8 << EOD
64 417.837
1024 695.02
65536 965.296
1048576 958.344
EOD
$s9 << EOD
64 113.946
1024 572.641
65536 2202.19
1048576 3591.73
EOD
$s10 << EOD
64 0.628676
1024 9.01954
65536 413.167
1048576 2011.97
EOD
$s11 << EOD
64 191.45
1024 1622.25
65536 2556.58
1048576 2411.42
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ours net.tls://", $s9 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s10 using 1:2 with linespoints lw 2 title "NNG tcp", $s11 using 1:2 with linespoints lw 2 title "asio tcp"
$s12 << EOD
64 395.045
1024 2462.33
51200 5746.77
EOD
$s13 << EOD
64 11.2189
1024 153.539
51200 5223.28
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s12 using 1:2 with linespoints lw 2 title "ours net.udp://", $s13 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
