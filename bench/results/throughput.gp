set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 116.57
1024 1800.94
65536 10257
1048576 7948.79
EOD
$s1 << EOD
64 144.992
1024 1006.35
65536 3978.8
1048576 24625.2
EOD
$s2 << EOD
64 1.3735
1024 21.5405
65536 1019.98
1048576 7238.75
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 108.611
1024 1745.56
65536 6042.07
1048576 7163.89
EOD
$s4 << EOD
64 80.9455
1024 430.262
65536 1466.64
1048576 3545.73
EOD
$s5 << EOD
64 1.21468
1024 18.6297
65536 839.578
1048576 1848.31
EOD
$s6 << EOD
64 761.503
1024 2343.79
65536 5381.77
1048576 5164.45
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 118.311
1024 1249.01
65536 4197.31
1048576 2476.81
EOD
$s8 << EOD
64 85.9286
1024 320.464
65536 1420.33
1048576 3451.35
EOD
$s9 << EOD
64 0.858206
1024 12.638
65536 682.35
1048576 2333.46
EOD
$s10 << EOD
64 68.144
1024 1075.04
65536 2037.58
1048576 1952.68
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s9 using 1:2 with linespoints lw 2 title "NNG tcp", $s10 using 1:2 with linespoints lw 2 title "asio tcp"
$s11 << EOD
64 8.18326
1024 117.497
51200 2138.35
EOD
$s12 << EOD
64 7.0479
1024 121.658
51200 2587.71
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s11 using 1:2 with linespoints lw 2 title "ours net.udp://", $s12 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
