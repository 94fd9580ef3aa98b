set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 41.5541
1024 36.7271
65536 31.1516
1048576 38.1082
EOD
$s1 << EOD
64 236.873
1024 754.792
65536 5796.95
1048576 17518.1
EOD
$s2 << EOD
64 1.3868
1024 19.374
65536 941.522
1048576 7222.73
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 53.9601
1024 68.7994
65536 59.3363
1048576 58.211
EOD
$s4 << EOD
64 104.939
1024 692.532
65536 2491.02
1048576 3249.2
EOD
$s5 << EOD
64 1.30879
1024 19.8951
65536 989.691
1048576 1964.71
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc"
$s6 << EOD
64 93.1439
1024 1054.83
65536 2355.75
1048576 1192.52
EOD
$s7 << EOD
64 101.128
1024 453.018
65536 1602.94
1048576 3066.88
EOD
$s8 << EOD
64 0.723745
1024 9.95068
65536 464.796
1048576 1764.55
EOD
$s9 << EOD
64 84.4087
1024 764.605
65536 1996.31
1048576 1910.92
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s6 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s7 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s8 using 1:2 with linespoints lw 2 title "NNG tcp", $s9 using 1:2 with linespoints lw 2 title "asio tcp"
$s10 << EOD
64 1.912
1024 34.861
51200 1122.95
EOD
$s11 << EOD
64 3.20048
1024 46.7732
51200 1096.8
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s10 using 1:2 with linespoints lw 2 title "ours net.udp://", $s11 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
